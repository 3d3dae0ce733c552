#pragma once
// The controller-hub SDK: everything a caller of the hub commands includes.
#include "hub-sdk/kordex_cmd.h"
#include "hub-sdk/kordex_command.h"
#include "hub-sdk/kordex_erase_commands.h"
#include "hub-sdk/kordex_event_channel.h"
#include "hub-sdk/kordex_event_types.h"
#include "hub-sdk/kordex_link.h"
#include "hub-sdk/kordex_media_commands.h"
#include "hub-sdk/kordex_sdk_options.h"
#include "hub-sdk/kordex_sdk_types.h"
#include "hub-sdk/kordex_user_commands.h"
