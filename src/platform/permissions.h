// The page permission model: manifests, capability documents, label globs, remote patterns and the
// runtime authority that decides whether a page may call a command.
#pragma once

#include "platform/capability.h"
#include "platform/label_glob.h"
#include "platform/permission_manifests.h"
#include "platform/remote_pattern.h"
#include "platform/runtime_authority.h"
