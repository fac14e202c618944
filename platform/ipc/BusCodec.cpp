#include "platform/ipc/BusCodec.h"
