// Odd arguments for the handle commands and sfsetinfo, and for the option
// and handle forms of sfread, sfwrite and sfinfo: every kind of Scilab value
// in every position. Each call either does its work or fails with a report
// of its own command; none makes a file it should not, and the handles stay
// usable. (sfopen_misuse.sce gives the exact message of each bad use.)

exec(get_absolute_file_path("hostile_handle_arguments.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("hostile_handle_arguments");

function f(), endfunction
values = ["1", "[1 2; 3 4]", "1 + %i", "int8(1)", "int16(1)", "int32([1 2])", "uint64([1; 2])", "%t", ..
          "[%t %f]", "[""a"" ""b""]", "[]", "list(1)", "struct(""a"", 1)", "f", "sin", "%s", "sparse(1)", ..
          "-1", "%nan", "%inf", "0", "2^53", """"""];
g = d + "/good.wav";
sfwrite(g, 0.25 * ones(100, 2), 8000);
goodBytes = sound_file_bytes(g);
target = d + "/new.wav";
r = sfopen(g);
w = sfopen(d + "/out.wav", "w", 8000, 2);
forms = [
    "sfopen(V)"
    "sfopen(g, V)"
    "sfopen(target, ""w"", V, 2)"
    "sfopen(target, ""w"", 8000, V)"
    "sfopen(target, ""w"", 8000, 2, V)"
    "sfopen(target, ""w"", 8000, 2, ""wav-int16"", V)"
    "sfopen(g, ""r"", V)"
    "sfclose(V)"
    "sfseek(V, 1)"
    "sfseek(r, V)"
    "sftell(V)"
    "sfread(r, V)"
    "sfread(r, 1, V)"
    "sfwrite(w, V)"
    "sfinfo(r, V)"
    "sfsetinfo(V, struct())"
    "sfsetinfo(g, V)"
    "sfread(g, [1 2], ""double"", V)"
    "sfinfo(g, V)"
];
for i = 1:size(forms, "*")
    for j = 1:size(values, "*")
        call = strsubst(forms(i), "V", values(j));
        command = part(call, 1:strindex(call, "(")(1) - 1);
        if execstr("answer = " + call, "errcatch") <> 0 then
            message = sound_joined(lasterror());
            if strindex(message, command + ": ") <> 1 then
                error(call + " failed with another report: " + message);
            end
        end
        // A new file comes only from an sfopen for writing, which is closed here.
        if isfile(target) then
            assert_checkequal(part(call, 1:6), "sfopen");
            sfclose(answer);
            deletefile(target);
        end
        assert_checkequal(sound_file_bytes(g), goodBytes);
    end
end
// The handles still work, on the files they had.
sfseek(r, 1);
assert_checkequal(sfread(r, 3), sfread(g, [1 3]));
sfwrite(w, [0.5 0.5]);
sfclose("all");
assert_checkequal(sfinfo(d + "/out.wav").frames >= 1, %t);
assert_checkequal(gsort(ls(d + "/*.wav")), gsort([g; d + "/out.wav"]));
