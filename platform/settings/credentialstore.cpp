#include "platform/settings/credentialstore.h"
