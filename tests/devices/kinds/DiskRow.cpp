#include "DiskRow.h"
