// (record family: being written)
#pragma once

#include "wire/zelxdrrec.h"
