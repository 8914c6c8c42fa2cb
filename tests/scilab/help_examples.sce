// Every command has a help page, and every example of every page runs
// without error against the loaded toolbox.

root = get_absolute_file_path("help_examples.sce") + "../../";
pages = root + "help/en_US/" + strsplit(getenv("SONATIL_COMMANDS"), " ") + ".xml";
assert_checkequal(gsort(pages), gsort(listfiles(root + "help/en_US/sf*.xml")));

// Each example runs alone, with none of this script's variables.
function run_example(code)
    execstr(code);
endfunction

for page = pages'
    assert_checktrue(isfile(page));
    doc = xmlRead(page);
    examples = xmlXPath(doc, "//db:programlisting[@role=''example'']", ["db" "http://docbook.org/ns/docbook"]);
    if examples.size == 0 then
        error(page + " has no example");
    end
    for i = 1:examples.size
        code = examples(i).content;  // one line per row
        if execstr("run_example(code)", "errcatch") <> 0 then
            error(msprintf("example %d of %s failed: %s", i, page, strcat(lasterror(), ascii(10))));
        end
    end
    xmlDelete(doc);
end
// Every example ran. Scilab 2024 ends -quit with the number of the last
// error anything caught, also inside an example's own display; this
// script's end says it passed.
exit(0);
