#include "term/input.hpp"
