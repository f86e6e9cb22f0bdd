#include "platform/ftp/antifreeze.h"
