#include "platform/settings/inifile.h"
