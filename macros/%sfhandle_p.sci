// Shows a sound file handle in one line: its file, its mode, where the
// next read starts or how many frames were written, and what the file is.
function %sfhandle_p(h)
    head = msprintf("sfhandle ""%s"" (%s)", h.path, h.mode);
    if execstr("info = sfinfo(h)", "errcatch") <> 0 then
        lasterror(%t);
        mprintf("  %s: closed\n", head);
        return
    end
    if isnan(info.frames) then
        frames = "an unknown number of";
    else
        frames = string(info.frames);
    end
    if h.mode == "r" & info.position > info.frames then
        where = msprintf("at the end of %s frames", frames);
    elseif h.mode == "r" then
        where = msprintf("frame %s of %s", string(info.position), frames);
    else
        where = msprintf("%s frames", frames);
    end
    mprintf("  %s: %s, %s Hz, %s channels, %s\n", head, where, string(info.rate), string(info.channels), info.format);
endfunction
