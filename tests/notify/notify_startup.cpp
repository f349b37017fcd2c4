// Test helper: the program's first step, then one notification; prints what became of it.
#include <cstdio>

#include "trellivo/notify/platform_notifier.h"

int main() {
  trellivo::prepare_notifications(trellivo::logger());
  const auto shown = trellivo::make_platform_notifier({})->Notify("Trellivo", "Connected", "", {});
  std::printf("%s\n", shown ? "shown" : ("not shown: " + shown.error().text).c_str());
  return 0;
}
