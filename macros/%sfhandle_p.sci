// Shows a sound file handle in one line (see %sfhandle_string).
function %sfhandle_p(h)
    mprintf("  %s\n", string(h));
endfunction
