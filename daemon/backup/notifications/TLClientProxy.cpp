#include "daemon/backup/notifications/TLClientProxy.h"
