// The demos that Scilab's demo browser lists under sonatil.

function subdemolist = sonatil_demos()
    here = get_absolute_file_path("sonatil.dem.gateway.sce");
    subdemolist = [
        "A chord in FLAC, a titled WAV copy, the formats", "chord.dem.sce"
        "A recording streamed through a filter, block by block", "stream.dem.sce"
    ];
    subdemolist(:, 2) = here + subdemolist(:, 2);
endfunction

subdemolist = sonatil_demos();
clear sonatil_demos;
