#include "platform/ftp/trafficlogger.h"
