// Builds sonatil where it lies: `exec builder.sce` in Scilab, then
// `exec loader.sce`. CMake builds the gateway library into build-toolbox/
// and installs it into lib/, with the tests that test_run finds; the help
// pages are built when this Scilab has Java (scilab, scilab-adv-cli).

mode(-1);
lines(0);

function sonatil_builder()
    root = get_absolute_file_path("builder.sce");
    build = root + "build-toolbox";

    // What the build needs, how to tell it is there, and its Debian package.
    needs = [
        "command -v cmake",                   "cmake",                "cmake"
        "command -v make",                    "make",                 "make"
        "command -v cc || command -v gcc",    "a C compiler",         "gcc"
        "command -v c++ || command -v g++",   "a C++ compiler",       "g++"
        "command -v pkg-config",              "pkg-config",           "pkg-config"
        "pkg-config --exists sndfile",        "libsndfile''s headers", "libsndfile1-dev"
        "pkg-config --exists scilab",         "Scilab''s headers",     "scilab-include"
    ];
    missing = [];
    for i = 1:size(needs, 1)
        [out, status] = unix_g(needs(i, 1));
        if status <> 0 then
            missing = [missing; needs(i, :)];
        end
    end
    if missing <> [] then
        error(msprintf("sonatil: cannot build, missing: %s.\nOn Debian: apt-get install %s", ..
            strcat(missing(:, 2), ", "), strcat(missing(:, 3), " ")));
    end

    // As scripts/build: SONATIL_BUILD_JOBS jobs, or one per CPU.
    jobs = getenv("SONATIL_BUILD_JOBS", unix_g("getconf _NPROCESSORS_ONLN"));
    if grep(jobs, "/^[1-9][0-9]*$/", "r") == [] then
        error(msprintf("sonatil: SONATIL_BUILD_JOBS is a number of jobs, 1 or more (not: %s)", jobs));
    end
    steps = [
        "configuring", "cmake -S " + shell_quoted(root) + " -B " + shell_quoted(build) + ..
                       " -DBUILD_TESTING=OFF -DSONATIL_BENCH=OFF"
        "compiling",   "cmake --build " + shell_quoted(build) + " -j " + jobs
        "installing",  "cmake --install " + shell_quoted(build) + " --prefix " + shell_quoted(root) + ..
                       " --component built"
    ];
    for i = 1:size(steps, 1)
        mprintf("sonatil: %s\n", steps(i, 1));
        [out, status] = unix_g(steps(i, 2) + " 2>&1");
        if status <> 0 then
            last = out(max(1, size(out, "*") - 29):$);
            error(msprintf("sonatil: %s failed: %s\n%s", steps(i, 1), steps(i, 2), strcat(last, ascii(10))));
        end
    end

    mprintf("sonatil: compiling the macros\n");
    tbx_build_macros("sonatil", root + "macros");
    tbx_build_loader(root);
    if or(getscilabmode() == ["NW" "STD"]) then
        exec(root + "help/builder_help.sce", -1);
    else
        mprintf("sonatil: help pages not built: they need a Scilab with Java (scilab, or scilab-adv-cli)\n");
    end
    mprintf("sonatil: built; exec(""%s"") loads it\n", root + "loader.sce");
endfunction

// A path as one word for the shell.
function t = shell_quoted(path)
    t = "''" + strsubst(path, "''", "''\''''") + "''";
endfunction

sonatil_builder();
clear sonatil_builder shell_quoted;
