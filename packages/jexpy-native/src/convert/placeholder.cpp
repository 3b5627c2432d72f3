#include "jex/error.h"
