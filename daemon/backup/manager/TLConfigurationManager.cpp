#include "daemon/backup/manager/TLConfigurationManager.h"
