#include "platform/files/localpane.h"
