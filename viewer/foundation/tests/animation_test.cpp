#include "ox_animation.h"

#include <gtest/gtest.h>

int placeholder_animation_tests;
