#include "platform/ui/profilecombobox.h"
