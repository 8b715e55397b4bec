// GTK has to be up before any test builds a backend, so these tests bring their own main. It
// also gives the process its home: GTK, WebKit and fontconfig start threads that read the
// environment at any moment, and a setenv under them can crash in getenv. So HOME and the XDG
// folders are set here, once, before GTK starts, and a test that changes the environment
// afterwards fails (see the setenv family below).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui_app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/thread.h"
#include "support/temp_dir.h"

namespace {

std::atomic<bool> environment_frozen{false};

// Where this file's code is loaded: calls from any other object (GTK's own, say) are let through.
void* own_object() {
  static void* base = [] {
    Dl_info info{};
    return ::dladdr(reinterpret_cast<void*>(&own_object), &info) != 0 ? info.dli_fbase : nullptr;
  }();
  return base;
}

bool called_from_tests(void* caller) {
  Dl_info info{};
  return ::dladdr(caller, &info) != 0 && info.dli_fbase == own_object();
}

// A change of the environment from the tests (or the program built into them) once GTK is up:
// the test fails and the environment stays as it is.
bool refuse_change(void* caller, const char* call, const char* name) {
  if (!environment_frozen.load() || !called_from_tests(caller)) return false;
  ADD_FAILURE() << call << "(\"" << (name ? name : "") << "\") while GTK's threads may read the "
                << "environment; the test home is set in main, use test_home()";
  errno = EPERM;
  return true;
}

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
  if (refuse_change(__builtin_return_address(0), "setenv", name)) return -1;
  static auto next = next_definition<int (*)(const char*, const char*, int)>("setenv");
  return next(name, value, overwrite);
}

extern "C" int unsetenv(const char* name) noexcept {
  if (refuse_change(__builtin_return_address(0), "unsetenv", name)) return -1;
  static auto next = next_definition<int (*)(const char*)>("unsetenv");
  return next(name);
}

extern "C" int putenv(char* assignment) noexcept {
  if (refuse_change(__builtin_return_address(0), "putenv", assignment)) return -1;
  static auto next = next_definition<int (*)(char*)>("putenv");
  return next(assignment);
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  diver::shell::set_current_thread_name("main");
  diver::testing::TempDir home;
  diver::gui_test::use_as_test_home(home.path());
  // The web processes outlive main by a moment and would still write shader caches into the
  // home while it is removed.
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  if (!diver::shell::init_display()) {
    std::fputs("test_gui: no display; run under xvfb-run\n", stderr);
    return 1;
  }
  environment_frozen = true;
  return RUN_ALL_TESTS();
}
