// An exit library that exports none of the entry names.
extern "C" int ZelTestExitNothing() {
    return 0;
}
