#pragma once
// The whole host contract: value types, object interfaces and events.
#include "host/descriptor.hpp"
#include "host/enums.hpp"
#include "host/events.hpp"
#include "host/flags.hpp"
#include "host/format.hpp"
#include "host/handles.hpp"
#include "host/interfaces.hpp"
#include "host/pipeline.hpp"
#include "host/pipeline_layout.hpp"
#include "host/render_pass.hpp"
#include "host/resource.hpp"
