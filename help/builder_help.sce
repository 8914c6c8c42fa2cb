// Builds the help pages of the toolbox this file lies in, help/en_US/*.xml,
// into its jar/ directory. tbx_build_help needs a Scilab with Java: scilab,
// or scilab-adv-cli (headless: under xvfb-run). The pictures of the pages are
// drawn by Scilab code in them that calls the commands: the library that
// builder.sce and `cmake --install` put in lib/ is loaded first.

sonatil_help = get_absolute_file_path("builder_help.sce");
if ~isfile(sonatil_help + "../lib/loader_gateway.sce") then
    error(msprintf("sonatil: %s is missing: the help pages'' pictures call the commands; build the toolbox first (exec builder.sce)", ..
                   fullpath(sonatil_help + "../lib/loader_gateway.sce")));
end
exec(sonatil_help + "../lib/loader_gateway.sce", -1);
tbx_build_help("sonatil", sonatil_help + "en_US");
clear sonatil_help;
