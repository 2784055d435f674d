#include "tui.hpp"
