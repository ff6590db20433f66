// A module loaded by the operating-system layer's tests. It calls a function
// that nothing defines, so it loads only when symbols are bound lazily.

extern "C" int zelos_testmod_missing();

extern "C" int zelos_testmod_value() {
    return 42;
}

extern "C" int zelos_testmod_call_missing() {
    return zelos_testmod_missing();
}
