#pragma once
#include "lib/context.hpp"
