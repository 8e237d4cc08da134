#include "DashRow.h"
