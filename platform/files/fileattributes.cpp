#include "platform/files/fileattributes.h"
