// Every failure of sfwrite that a Scilab user can reach, with its exact
// message; the arguments are tested from the last to the first. None creates
// a file, and none changes one that exists.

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
function t = wrong_type_samples()
    t = sound_message("%s: Wrong type for input argument #%d: A double, int16 or int32 matrix expected.\n", "sfwrite", 2);
endfunction
function t = wrong_options(kind, what)
    t = sound_message("%s: Wrong %s for input argument #%d: %s.\n", "sfwrite", kind, 5, what);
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
function t = write_failure(reason)
    t = sound_message("%s: Couldn''t write file: %s\n", "sfwrite", reason);
endfunction
function t = channels_refused(name, channels)
    t = sound_message("%s: Wrong value for input argument #%d: libsndfile reads %s back wrong with %d channels; a power of two (1, 2, 4, 8, ...) reads back right.\n", "sfwrite", 2, name, channels);
endfunction
function t = past_4_gib(frames, name, container)
    t = sound_message("%s: Couldn''t write file: %d frames of %d channels in %s take more than the 4 GiB a %s file holds (rf64, w64 and caf files hold more). Nothing was written.\n", "sfwrite", frames, 2, name, container);
endfunction
// Two channels of 2^28 + 1 frames: in doubles, 16 bytes past 4 GiB of samples.
huge = zeros(2^28 + 1, 2, "int16");
function t = not_ascii(field, name)
    t = sound_message("%s: Wrong value for input argument #%d: Field %s: %s keeps ASCII texts only: libsndfile hands them to the encoder as Latin-1, which other programs read otherwise.\n", "sfwrite", 5, field, name);
endfunction
// Names that are no regular file to replace.
fifo = d + "/fifo";
sound_shell("mkfifo """ + fifo + """ && ln -s """ + d + "/nowhere.wav"" """ + d + "/dangling.wav""");

// The host's own count reports.
sound_check_error("sfwrite(" + F + ")", "sfwrite: Wrong number of input argument(s): 2 to 5 expected.");
sound_check_error("sfwrite()", "sfwrite: Wrong number of input argument(s): 2 to 5 expected.");
sound_check_error("sfwrite(" + F + ", 1, 8000, ""wav-int16"", struct(), 5)", "sfwrite: Wrong number of input argument(s): 2 to 5 expected.");
sound_check_error("[a, b] = sfwrite(" + F + ", 1)", "sfwrite: Wrong number of output argument(s): 1 expected.");
sound_check_error("[a, b] = sfwrite(" + F + ")", "sfwrite: Wrong number of output argument(s): 1 expected.");

failures = [
    // argument 5, the options: a struct of one element, then field by field in their order
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", 5)",                                wrong_options("type", "A struct expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", ""title"")",                        wrong_options("type", "A struct expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", list(""title"", ""t""))",          wrong_options("type", "A struct expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", [])",                               wrong_options("type", "A struct expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", struct(""title"", {""a"", ""b""}))", wrong_options("size", "A 1-by-1 struct expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", struct(""Title"", ""t""))",         wrong_options("value", "Unknown field Title")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", struct(""title"", ""t"", ""tracknum"", ""1""))", wrong_options("value", "Unknown field tracknum")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", struct(""title"", 1))",             wrong_options("type", "Field title: A string expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", struct(""genre"", %t))",            wrong_options("type", "Field genre: A string expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", struct(""artist"", [""a"" ""b""]))", wrong_options("size", "Field artist: A string expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", struct(""comment"", list(""a"")))", wrong_options("type", "Field comment: A string expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""compression"", ""1""))",  wrong_options("type", "Field compression: A real scalar expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""compression"", int8(1)))", wrong_options("type", "Field compression: A real scalar expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""compression"", 0.5 + %i))", wrong_options("type", "Field compression: A real scalar expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""compression"", [0 1]))",  wrong_options("size", "Field compression: A real scalar expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""compression"", []))",     wrong_options("size", "Field compression: A real scalar expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""compression"", 1.5))",    wrong_options("value", "Field compression: A number from 0 to 1 expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""compression"", -0.1))",   wrong_options("value", "Field compression: A number from 0 to 1 expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""compression"", %nan))",   wrong_options("value", "Field compression: A number from 0 to 1 expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""compression"", %inf))",   wrong_options("value", "Field compression: A number from 0 to 1 expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""mpeg-layer3"", struct(""bitrate_mode"", 1))",    wrong_options("type", "Field bitrate_mode: A string expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""mpeg-layer3"", struct(""bitrate_mode"", [""constant"" ""average""]))", wrong_options("size", "Field bitrate_mode: A string expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""mpeg-layer3"", struct(""bitrate_mode"", ""Constant""))", wrong_options("value", "Field bitrate_mode: ""constant"", ""average"" or ""variable"" expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""mpeg-layer3"", struct(""bitrate_mode"", ""vbr""))", wrong_options("value", "Field bitrate_mode: ""constant"", ""average"" or ""variable"" expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""compression"", 2, ""title"", 1))", wrong_options("value", "Field compression: A number from 0 to 1 expected")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""title"", 1, ""compression"", 2))", wrong_options("type", "Field title: A string expected")
    // refused by libsndfile for the format, found before the file is touched
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", struct(""compression"", 0.5))",     wrong_options("value", "Field compression: libsndfile refuses it for wav-int16")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", struct(""bitrate_mode"", ""constant""))", wrong_options("value", "Field bitrate_mode: libsndfile refuses it for wav-int16")
    "sfwrite(" + F + ", [1; 2], 8000, ""flac-int16"", struct(""bitrate_mode"", ""variable""))", wrong_options("value", "Field bitrate_mode: libsndfile refuses it for flac-int16")
    "sfwrite(" + F + ", [1; 2], 8000, ""au-int16"", struct(""title"", ""t""))",           wrong_options("value", "Field title: libsndfile refuses it for au-int16")
    "sfwrite(" + F + ", [1; 2], 8000, ""wav-int16"", struct(""title"", ""t"", ""license"", ""Free""))", wrong_options("value", "Field license: libsndfile would not store it in wav-int16")
    "sfwrite(" + F + ", [1; 2], 8000, ""aiff-int16"", struct(""album"", ""An album""))", wrong_options("value", "Field album: libsndfile would not store it in aiff-int16")
    // the options before everything else
    "sfwrite(1, [1 2 3], %i, 2, struct(""Title"", ""t""))",                             wrong_options("value", "Unknown field Title")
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
    "sfwrite(" + F + ", int8([1; 2]))",                              wrong_type_samples()
    "sfwrite(" + F + ", uint8([1; 2]))",                             wrong_type_samples()
    "sfwrite(" + F + ", uint16([1; 2]))",                            wrong_type_samples()
    "sfwrite(" + F + ", uint32([1; 2]))",                            wrong_type_samples()
    "sfwrite(" + F + ", int64([1; 2]))",                             wrong_type_samples()
    "sfwrite(" + F + ", uint64([1; 2]))",                            wrong_type_samples()
    "sfwrite(" + F + ", [%t; %f])",                                  wrong_type_samples()
    "sfwrite(" + F + ", [""a""; ""b""])",                            wrong_type_samples()
    "sfwrite(" + F + ", sparse([1; 2]))",                            wrong_type_samples()
    "sfwrite(" + F + ", [1; 2] + %i)",                               wrong_type_samples()
    "sfwrite(" + F + ", struct(""a"", 1))",                          wrong_type_samples()
    "sfwrite(" + F + ", [0.1 0.2 0.3 0.4 0.5])",                     wrong_shape(1, 5)
    "sfwrite(" + F + ", ones(2, 3))",                                wrong_shape(2, 3)
    "sfwrite(" + F + ", int16([1 2 3]))",                            wrong_shape(1, 3)
    "sfwrite(" + F + ", int32(ones(2, 3)))",                         wrong_shape(2, 3)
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
    "sfwrite(" + F + ", [1; 2], 96000, ""mpeg-layer3"")",            open_failure("Error : MPEG-1/2/2.5 only supports sample rates of 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, and 48000.")
    "sfwrite(" + F + ", [1; 2], 44100, ""mpeg-layer2"")",            open_failure("File contains data in an unimplemented format.")
    "sfwrite(""" + fifo + """, [1; 2])",                             open_failure("Error : the name is a FIFO, which sfwrite does not replace.")
    "sfwrite(""/dev/null"", [1; 2])",                                open_failure("Error : the name is a character device, which sfwrite does not replace.")
    "sfwrite(""" + d + "/dangling.wav"", [1; 2])",                   open_failure("System error : No such file or directory.")
    // files whose 32-bit sizes libsndfile would let wrap: refused before any write
    "sfwrite(" + F + ", huge, 8000, ""wav-double"")",                past_4_gib(2^28 + 1, "wav-double", "wav")
    "sfwrite(" + F + ", huge, 8000, ""wavx-double"")",               past_4_gib(2^28 + 1, "wavx-double", "wavx")
    "sfwrite(" + F + ", huge, 8000, ""aiff-double"")",               past_4_gib(2^28 + 1, "aiff-double", "aiff")
    "sfwrite(" + F + ", huge, 8000, ""au-double"")",                 past_4_gib(2^28 + 1, "au-double", "au")
    // what only the written file tells: it takes the name only when whole
    "sfwrite(" + F + ", [1; 2], 8000, ""aiff-dwvw_12"")",            write_failure("File contains data in an unimplemented format.")
    // combinations libsndfile writes but does not read back right
    "sfwrite(" + F + ", ones(4, 3) / 2, 8000, ""paf-int24"")",       channels_refused("paf-int24", 3)
    "sfwrite(" + F + ", ones(8, 6) / 2, 8000, ""paf-int24"")",       channels_refused("paf-int24", 6)
    "sfwrite(" + F + ", ones(4, 1), 44100, ""mpeg-layer3"", struct(""artist"", ""Ann"", ""title"", ""Café""))", not_ascii("title", "mpeg-layer3")
    "sfwrite(" + F + ", ones(4, 1), 44100, ""mpeg-layer3"", struct(""album"", ""東京""))", not_ascii("album", "mpeg-layer3")
    // the order of the tests: the last argument first
    "sfwrite(1, [1; 2], 8000, 2)",                                   wrong_type_string(4)
    "sfwrite(1, [1 2 3], %i, ""wav-int16"", struct())",              wrong_type_double(3)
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
// Nor does it empty or change a file that is there.
sfwrite(f, [0.5; -0.25; 0.125], 8000, "wav-int16", struct("title", "Kept"));
before = sound_shell("md5sum """ + f + """");
for i = 1:size(failures, 1)
    sound_check_error(failures(i, 1), failures(i, 2), 999);
    if sound_shell("md5sum """ + f + """") <> before then
        error("the file was changed by: " + failures(i, 1));
    end
end
clear huge;
// And none leaves a file of its own beside it.
assert_checkequal(sound_shell("ls -A """ + d + """"), ["dangling.wav"; "fifo"; "out.wav"]);
deletefile(f);

// NaN is stored as negative full scale and infinities as full scale in
// every subtype but float and double, as libsndfile's integer PCM stores
// them: FLAC's encoder, given NaN as it is, stopped short.
for fmt = ["flac-int16" "wav-int16"]
    sfwrite(f, [0.5; %nan; %inf; -%inf; 0.25], 8000, fmt, struct());
    assert_checkequal(sfread(f), [0.5; -1; 32767 / 32768; -1; 0.25]);
    deletefile(f);
end
// VOX ADPCM, which has no header, left a file of a few bytes.
vox = d + "/out.vox";
sfwrite(vox, ones(500, 1) .*. [0.5; %nan; %inf; -%inf], 8000, "raw-vox_adpcm");
assert_checkequal(size(sfread(vox)), [2000 1]);
deletefile(vox);
// The FIFO, the link to nothing and the device are as they were.
assert_checkequal(sound_shell("stat -c %F """ + fifo + """ """ + d + "/dangling.wav"" /dev/null"), ..
    ["fifo"; "symbolic link"; "character special file"]);
assert_checkfalse(isfile(d + "/nowhere.wav"));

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
