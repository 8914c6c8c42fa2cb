// Builds the help pages of the toolbox this file lies in, help/en_US/*.xml,
// into its jar/ directory. tbx_build_help needs a Scilab with Java: scilab,
// or scilab-adv-cli (headless: under xvfb-run).
tbx_build_help("sonatil", get_absolute_file_path("builder_help.sce") + "en_US");
