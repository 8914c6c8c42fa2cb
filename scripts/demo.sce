// A short tour of the toolbox; run by scripts/demo after the build.
mprintf("sfversion() = %s\n", sfversion());
