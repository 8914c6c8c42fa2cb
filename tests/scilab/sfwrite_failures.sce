// Every failure of sfwrite that a Scilab user can reach, with its exact
// message; the arguments are tested from the last to the first.

exec(get_absolute_file_path("sfwrite_failures.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfwrite_failures");
f = d + "/out.wav";
F = """" + f + """";  // the file name as it appears in an instruction

function t = wrong_size(k)
    t = sound_message("%s: Wrong size for input argument #%d: A string expected.\n", "sfwrite", k);
endfunction
function t = wrong_type_string(k)
    t = sound_message("%s: Wrong type for input argument #%d: A string expected.\n", "sfwrite", k);
endfunction
function t = wrong_type_double(k)
    t = sound_message("%s: Wrong type for input argument #%d: A double expected.\n", "sfwrite", k);
endfunction
function t = wrong_shape(rows, columns)
    t = sound_message("%s: Wrong value for input argument #%d:\nAudio data should have one column per channel, but supplied data has %d rows and %d columns.\n", "sfwrite", 2, rows, columns);
endfunction
function t = bad_format(name)
    t = sound_message("%s: Wrong value for input argument #%d: Bad format %s.\n", "sfwrite", 4, name);
endfunction
function t = bad_rate(rate)
    t = sound_message("%s: Wrong value for input argument #%d: Bad sample rate : %d.\n", "sfwrite", 3, rate);
endfunction
function t = bad_rate_text(shown)
    t = sound_message("%s: Wrong value for input argument #%d: Bad sample rate : %s.\n", "sfwrite", 3, shown);
endfunction
function t = open_failure(reason)
    t = sound_message("%s: Couldn''t open file: %s", "sfwrite", "" + reason);
endfunction

// The host's own count reports.
sound_check_error("sfwrite(" + F + ")", "sfwrite: Wrong number of input argument(s): 2 to 4 expected.");
sound_check_error("sfwrite()", "sfwrite: Wrong number of input argument(s): 2 to 4 expected.");
sound_check_error("sfwrite(" + F + ", 1, 8000, ""wav-int16"", 5)", "sfwrite: Wrong number of input argument(s): 2 to 4 expected.");
sound_check_error("[a, b] = sfwrite(" + F + ", 1)", "sfwrite: Wrong number of output argument(s): 1 expected.");
sound_check_error("[a, b] = sfwrite(" + F + ")", "sfwrite: Wrong number of output argument(s): 1 expected.");

failures = [
    // argument 4, the format name: size before type
    "sfwrite(" + F + ", [1; 2], 8000, [""wav-int16"" ""wav-int16""])", wrong_size(4)
    "sfwrite(" + F + ", [1; 2], 8000, [1 2])",                       wrong_size(4)
    "sfwrite(" + F + ", [1; 2], 8000, 1)",                           wrong_type_string(4)
    "sfwrite(" + F + ", [1; 2], 8000, %t)",                          wrong_type_string(4)
    // argument 3, the rate: size, then type
    "sfwrite(" + F + ", [1; 2], [8000 8000])",                       sound_message("%s: Wrong size for input argument #%d: A scalar expected.\n", "sfwrite", 3)
    "sfwrite(" + F + ", [1; 2], [])",                                sound_message("%s: Wrong size for input argument #%d: A scalar expected.\n", "sfwrite", 3)
    "sfwrite(" + F + ", [1; 2], int16(8000))",                       wrong_type_double(3)
    "sfwrite(" + F + ", [1; 2], %t)",                                wrong_type_double(3)
    "sfwrite(" + F + ", [1; 2], ""8000"")",                          wrong_type_double(3)
    "sfwrite(" + F + ", [1; 2], 8000 + 0*%i)",                       wrong_type_double(3)
    "sfwrite(" + F + ", [1; 2], 8000 + %i)",                         wrong_type_double(3)
    // argument 2, the samples: type, then shape
    "sfwrite(" + F + ", int16([1; 2]))",                             wrong_type_double(2)
    "sfwrite(" + F + ", int8([1; 2]))",                              wrong_type_double(2)
    "sfwrite(" + F + ", uint32([1; 2]))",                            wrong_type_double(2)
    "sfwrite(" + F + ", [%t; %f])",                                  wrong_type_double(2)
    "sfwrite(" + F + ", [""a""; ""b""])",                            wrong_type_double(2)
    "sfwrite(" + F + ", sparse([1; 2]))",                            wrong_type_double(2)
    "sfwrite(" + F + ", [1; 2] + %i)",                               wrong_type_double(2)
    "sfwrite(" + F + ", [0.1 0.2 0.3 0.4 0.5])",                     wrong_shape(1, 5)
    "sfwrite(" + F + ", ones(2, 3))",                                wrong_shape(2, 3)
    // argument 1, the file name: size before type
    "sfwrite([""a.wav"" ""b.wav""], [1; 2])",                        wrong_size(1)
    "sfwrite([1 2], [1; 2])",                                        wrong_size(1)
    "sfwrite(1, [1; 2])",                                            wrong_type_string(1)
    // the format, then the rate, judged after all four arguments passed
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int12"")",               bad_format("wav-int12")
    "sfwrite(" + F + ", [1; 2], 8000, ""WAV-int16"")",               bad_format("WAV-int16")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav"")",                     bad_format("wav")
    "sfwrite(" + F + ", [1; 2], 8000, "" wav-int16"")",              bad_format(" wav-int16")
    "sfwrite(" + F + ", [1; 2], 8000, ""unknown-int16"")",           bad_format("unknown-int16")
    "sfwrite(" + F + ", [1; 2], 8000, """")",                        bad_format("")
    "sfwrite(" + F + ", [1; 2], 0.5, ""wav-int12"")",                bad_format("wav-int12")
    "sfwrite(" + F + ", [1; 2], 0.5)",                               bad_rate(0)
    "sfwrite(" + F + ", [1; 2], 0)",                                 bad_rate(0)
    "sfwrite(" + F + ", [1; 2], -3.7)",                              bad_rate(-3)
    "sfwrite(" + F + ", [1; 2], -2147483648.5)",                     bad_rate(-2147483648)
    "sfwrite(" + F + ", [1; 2], %nan)",                              bad_rate_text("Nan")
    "sfwrite(" + F + ", [1; 2], %inf)",                              bad_rate_text("Inf")
    "sfwrite(" + F + ", [1; 2], -%inf)",                             bad_rate_text("-Inf")
    "sfwrite(" + F + ", [1; 2], 1e10)",                              bad_rate_text("10000000000")
    "sfwrite(" + F + ", [1; 2], 2147483648)",                        bad_rate_text("2147483648")
    "sfwrite(" + F + ", [1; 2], -2147483649)",                       bad_rate_text("-2147483649")
    // the open, decided by libsndfile
    "sfwrite(""" + d + "/no-such-dir/out.wav"", [1; 2])",            open_failure("System error : No such file or directory.")
    "sfwrite(""" + d + """, [1; 2])",                                open_failure("System error : Is a directory.")
    "sfwrite(" + F + ", [])",                                        open_failure("Format not recognised.")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-double"")",             open_failure("Format not recognised.")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-vorbis"")",              open_failure("Format not recognised.")
    // the order of the tests: the last argument first
    "sfwrite(1, [1; 2], 8000, 2)",                                   wrong_type_string(4)
    "sfwrite(1, [1 2 3], %i, ""wav-int16"")",                        wrong_type_double(3)
    "sfwrite(1, [1 2 3])",                                           wrong_shape(1, 3)
    "sfwrite(1, [1; 2], 0.5, ""wav-int12"")",                        wrong_type_string(1)
];

for i = 1:size(failures, 1)
    sound_check_error(failures(i, 1), failures(i, 2), 999);
    // A refused call creates no file, also when libsndfile refuses the combination.
    if isfile(f) then
        error("a file was left by: " + failures(i, 1));
    end
end

// An encoder that stops short without a reason of its own (FLAC on a NaN
// sample) is a failure, not a success with "No Error.".
sound_check_error("sfwrite(f, [0.5; %nan; 0.25], 8000, ""flac-int16"")", ..
    sound_message("%s: Couldn''t write file: %s\n", "sfwrite", "Error : libsndfile wrote fewer frames than it was given."), 999);
deletefile(f);

// Accepted edge values, for contrast: a square matrix, a single sample, a rate
// truncated to 8000.
sfwrite(f, eye(3, 3) / 2, 8000.9);
[y, rate] = sfread(f);
assert_checkequal(size(y), [3 3]);
assert_checkequal(rate, 8000);
deletefile(f);
sfwrite(f, 0.25);
assert_checkequal(sfread(f), 0.25);
removedir(d);
