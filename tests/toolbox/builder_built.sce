// What builder.sce leaves, in a Scilab with Java: loader.sce loads the
// commands, registers the help pages and the demos; test_run passes; and
// unloader.sce takes the commands away until the loader runs again.

root = getenv("SONATIL_TOOLBOX");
exec(root + "/loader.sce", -1);
assert_checkequal(part(sfversion(), 1:11), "libsndfile-");
global %helps demolist;
assert_checkequal(%helps(%helps(:, 2) == "sonatil", 1), root + "/jar");
assert_checkequal(demolist(demolist(:, 1) == "sonatil", 2), root + "/demos/sonatil.dem.gateway.sce");

// Each picture of a help page, drawn by the page's own code as the help was
// built, beside the page that shows it; sfread's and sfinfo's have one.
exec(root + "/tests/scilab/helpers/sound_checks.sci", -1);
pages = root + "/help/en_US/scilab_en_US_help/";
drawn = [];
for source = listfiles(root + "/help/en_US/sf*.xml")'
    doc = xmlRead(source);
    pictures = xmlXPath(doc, "//scilab:image", ["scilab" "http://www.scilab.org"]);
    name = basename(source);
    html = strcat(mgetl(pages + name + ".html"), " ");
    for k = 1:pictures.size
        file = name + "_" + string(k) + ".png";
        sound_check_png(pages + file, 200);
        assert_checktrue(strindex(html, "''./" + file + "''") <> []);
    end
    if pictures.size > 0 then
        drawn($ + 1) = name;
    end
    xmlDelete(doc);
end
assert_checktrue(and(members(["sfread", "sfinfo"], drawn) > 0));

// The whole suite runs under test_run in the ATOMS test; two of its tests show
// that test_run finds the rest here.
assert_checktrue(test_run(root, ["sfversion", "demos"], "show_error"));

exec(root + "/unloader.sce", -1);
assert_checkfalse(isdef("sfread"));
assert_checkequal(%helps(%helps(:, 2) == "sonatil", :), []);
exec(root + "/loader.sce", -1);
sfwrite(TMPDIR + "/again.wav", [0.5; -0.5], 8000);
assert_checkequal(sfread(TMPDIR + "/again.wav"), [0.5; -0.5]);
