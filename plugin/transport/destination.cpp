#include "destination.h"
