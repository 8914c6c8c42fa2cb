// A sound file handle as one line of text: its file, its mode, where the
// next read starts or how many frames were written, and what the file is.
function s = %sfhandle_string(h)
    head = msprintf("sfhandle ""%s"" (%s)", h.path, h.mode);
    if execstr("info = sfinfo(h)", "errcatch") <> 0 then
        lasterror(%t);
        s = head + ": closed";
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
    s = msprintf("%s: %s, %s Hz, %s channels, %s", head, where, string(info.rate), string(info.channels), info.format);
endfunction
