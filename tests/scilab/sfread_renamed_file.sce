// A file whose name is replaced again and again while sfread reads it (an
// atomic rename, as editors and sfsetstring do): each read gives one file's
// samples, whole, never part of one and part of another, and Scilab lives
// on when the new file has more channels. The reads are large enough to be
// cut into runs on several threads.

exec(get_absolute_file_path("sfread_renamed_file.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfread_renamed_file");
n = 600000;
k = (1:n)';
files = list(int16(modulo(k * [1 3], 60000) - 30000), int16(modulo(k * [7 11], 50000) - 25000), ..
             int16(modulo(k * [1 2 3 4 5], 40000) - 20000));
names = ["a.wav", "b.wav", "wide.wav"];
for i = 1:3
    sfwrite(d + "/" + names(i), files(i), 8000);
end
f = d + "/read.wav";
copyfile(d + "/a.wav", f);

// Renames until told to stop, for a minute at most.
unix_g("cd """ + d + """ && timeout 60 sh -c ''while [ ! -e stop ]; do for g in " + strcat(names, " ") + ..
       "; do cp $g next.wav && mv next.wav read.wav; done; done'' > /dev/null 2>&1 &");
whole = 0;
for attempt = 1:40
    y = sfread(f, [], "int16");
    same = %f;
    for i = 1:3
        same = same | isequal(y, files(i));
    end
    if ~same then
        mputl("", d + "/stop");
        error(msprintf("read %d is no one file''s samples (%d x %d)", attempt, size(y, 1), size(y, 2)));
    end
    whole = whole + 1;
end
mputl("", d + "/stop");
assert_checkequal(whole, 40);
sleep(500);

// The same file rewritten in place (its bytes change under the reader, the
// inode stays): a read may then be refused or hold parts of both, but each
// thread keeps to the rows and channels of the first open, and Scilab lives.
mdelete(d + "/stop");
unix_g("cd """ + d + """ && timeout 60 sh -c ''while [ ! -e stop ]; do cat wide.wav > read.wav; cat a.wav > read.wav; done'' > /dev/null 2>&1 &");
for attempt = 1:30
    if execstr("y = sfread(f, [], ""int16"");", "errcatch") == 0 then
        assert_checktrue(or(size(y, 2) == [2 5]));
    end
end
errclear();  // Scilab 2024 would exit with the number of an error caught above
mputl("", d + "/stop");
sleep(500);
removedir(d);
