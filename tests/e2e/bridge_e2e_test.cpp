// placeholder replaced below
#include "person_desktop.hpp"
