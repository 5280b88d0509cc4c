#include <gtest/gtest.h>

#include "mapview/size_text.h"
#include "mapview/status_layout.h"
#include "mapview/url_format.h"

using namespace orv;
