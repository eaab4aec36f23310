// A media module built for another version of the table: its entry answers, but the loader must
// refuse it.
#include "media/module/media_module.h"

extern "C" __attribute__((visibility("default"))) const media::MediaModuleFactories* BrontileMediaModuleFactories() {
  static media::MediaModuleFactories factories = [] {
    media::MediaModuleFactories table;
    table.version = media::kMediaModuleVersion + 1;
    return table;
  }();
  return &factories;
}
