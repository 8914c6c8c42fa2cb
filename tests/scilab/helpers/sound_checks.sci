// Helpers for the sfread and sfwrite scripts.

// One text from a message that Scilab may hold as a column (6.1 splits a
// message at its inner line breaks); a final line break does not count.
function t = sound_joined(message)
    t = strcat(message, ascii(10));
    while length(t) > 0 & part(t, length(t)) == ascii(10)
        t = part(t, 1:length(t) - 1);
    end
endfunction

// The message that `format`, a C format text as the command gives it, makes
// with these values; msprintf reads the same escapes and placeholders.
function t = sound_message(format, varargin)
    t = sound_joined(msprintf(format, varargin(:)));
endfunction

// Runs an instruction that must fail, with exactly this message; number is
// checked too when given.
function sound_check_error(instruction, expected, number)
    ierr = execstr(instruction, "errcatch");
    [message, actualNumber] = lasterror();
    if ierr == 0 then
        error("no error from: " + instruction + ascii(10) + "  expected: " + sound_joined(expected));
    end
    actual = sound_joined(message);
    if actual <> sound_joined(expected) then
        error("wrong error from: " + instruction + ascii(10) + "  expected: [" + sound_joined(expected) + "]" + ascii(10) + "  actual:   [" + actual + "]");
    end
    if argn(2) > 2 & actualNumber <> number then
        error(msprintf("error number %d, not %d, from: %s", actualNumber, number, instruction));
    end
endfunction

// A fresh empty directory under TMPDIR.
function d = sound_fresh_dir(name)
    d = TMPDIR + "/" + name;
    if isdir(d) then
        removedir(d);
    end
    mkdir(d);
endfunction

// Runs a shell command and fails the test when it fails.
function out = sound_shell(command)
    [out, status, err] = unix_g(command);
    if status <> 0 then
        error(msprintf("shell command failed (%d): %s\n%s", status, command, strcat(err, ascii(10))));
    end
endfunction

// The frame count that libsndfile announces for a file, as its sndfile-info
// shows it; -1 when libsndfile cannot tell.
function frames = sound_announced_frames(file)
    out = sound_shell("sndfile-info """ + file + """");
    line = out(grep(out, "/^Frames *:/", "r"));
    if size(line, "*") <> 1 then
        error("no single Frames line from sndfile-info " + file + ":" + ascii(10) + strcat(out, ascii(10)));
    end
    value = stripblanks(part(line, strindex(line, ":") + 1:length(line)));
    if value == "unknown" then
        frames = -1;
    else
        frames = strtod(value);
        if isnan(frames) | frames < 0 | frames <> round(frames) then
            error("sndfile-info " + file + " gives no frame count: " + line);
        end
    end
endfunction

// A WAV file of unsigned 8-bit samples whose header announces `frames`
// frames of `channels` channels, the data a hole: the file is sparse, so a
// file of more than 2^31 frames costs no disk space.
function sound_sparse_wav(path, channels, frames)
    dataBytes = channels * frames;
    fd = mopen(path, "wb");
    mput(ascii("RIFF"), "uc", fd);
    mput(modulo(36 + dataBytes, 2^32), "uil", fd);
    mput(ascii("WAVEfmt "), "uc", fd);
    mput(16, "uil", fd);
    mput([1 channels], "usl", fd);           // PCM
    mput([8000 8000 * channels], "uil", fd); // rate, bytes per second
    mput([channels 8], "usl", fd);           // block align, bits
    mput(ascii("data"), "uc", fd);
    mput(dataBytes, "uil", fd);
    mseek(44 + dataBytes - 1, fd, "set");
    mput(128, "uc", fd);
    mclose(fd);
endfunction

// A file's bytes, and a file of these bytes.
function b = sound_file_bytes(path)
    fd = mopen(path, "rb");
    b = mget(fileinfo(path)(1), "uc", fd);
    mclose(fd);
endfunction

function sound_put_bytes(path, bytes)
    fd = mopen(path, "wb");
    mput(bytes, "uc", fd);
    mclose(fd);
endfunction

// Little-endian fields of 32 and 16 bits.
function b = sound_le32(v)
    b = [modulo(v, 256), modulo(floor(v / 256), 256), modulo(floor(v / 65536), 256), floor(v / 16777216)];
endfunction

function b = sound_le16(v)
    b = [modulo(v, 256), floor(v / 256)];
endfunction

// A picture Scilab drew: a PNG file with its signature and a width and a
// height of at least `least` pixels each.
function sound_check_png(path, least)
    if ~isfile(path) then
        error("no picture: " + path);
    end
    b = sound_file_bytes(path);
    if size(b, "*") < 33 | or(b(1:8) <> [137 80 78 71 13 10 26 10]) | or(b(13:16) <> ascii("IHDR")) then
        error("not a PNG file: " + path);
    end
    width = b(17:20) * [16777216; 65536; 256; 1];
    height = b(21:24) * [16777216; 65536; 256; 1];
    if width < least | height < least then
        error(msprintf("%s is %d by %d pixels, less than %d", path, width, height, least));
    end
endfunction

// The command that runs wavefile_tool.js of the `helpers` directory with
// the npm package wavefile, installed once into TMPDIR; "" where npm or its
// registry is out of reach (Debian 12 has no npm package, the roots of
// scripts/in-debian-root no registry), said in the output under the test's name.
function node = sound_wavefile_tool(test, helpers)
    node = "";
    [modules, failed] = unix_g("command -v npm >/dev/null && bash " + helpers + "wavefile_setup.sh " + TMPDIR + "/sonatil_npm");
    if failed <> 0 then
        mprintf("%s: no npm or no npm registry here: the checks against wavefile are left out\n", test);
    else
        node = "NODE_PATH=" + modules + " node " + helpers + "wavefile_tool.js ";
    end
endfunction
