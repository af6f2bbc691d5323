// Generation 3 module framework: everything a module's .cpp includes.
#pragma once

#include "mp/base.h"
#include "mp/factory.h"
#include "mp/gui.h"
#include "mp/interfaces.h"
#include "mp/pins.h"
