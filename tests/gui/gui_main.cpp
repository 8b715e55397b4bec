// GTK has to be up before any test builds a backend, so these tests bring their own main.
#include <gtest/gtest.h>

#include <cstdio>

#include "shell/gtk/gtk_backend.h"
#include "shell/thread.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  diver::shell::set_current_thread_name("main");
  if (!diver::shell::init_display()) {
    std::fputs("test_gui: no display; run under xvfb-run\n", stderr);
    return 1;
  }
  return RUN_ALL_TESTS();
}
