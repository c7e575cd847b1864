// The version text, alone in its object file: a program linked with its own definition of
// PANEL_APP_VERSION (the update tests' builds of other versions) never pulls this one in. Keep
// anything else out of this file, or that program would link both definitions.
#include "panel_build_config.h"
#include "shell/panel_defaults.h"

namespace panel_defaults {

const char* const PANEL_APP_VERSION = KORVAN_PANEL_APP_VERSION;

}  // namespace panel_defaults
