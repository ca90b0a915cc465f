// The DirectUI layer ("libvexui"): skinned windows built from XML, with controls that report notifications.
#pragma once

#include "dui_string.h"
#include "notify_ui.h"
#include "notify_pump.h"
#include "control_ui.h"
#include "label_ui.h"
#include "button_ui.h"
#include "option_ui.h"
#include "container_ui.h"
#include "paint_manager_ui.h"
#include "dialog_builder.h"
#include "window_wnd.h"
#include "window_impl_base.h"
