// Leaks of the desktop libraries that GTK loads, which LeakSanitizer
// reports at the exit of the tests that open windows: caches these
// libraries keep for the life of the process and never free. Our own code
// stays checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libharfbuzz.so\n";
}
