// The JSON tests' fixture: the bridges' fixture, the module fixture's VM with
// error lines captured.
#pragma once
#include "bridge_fixture.h"

using NivloJsonFixture = BridgeFixture;
