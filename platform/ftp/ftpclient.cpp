#include "platform/ftp/ftpclient.h"
