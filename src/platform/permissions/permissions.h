// The page permission model: manifests, capability documents, label globs, remote patterns and the
// runtime authority that decides whether a page may call a command.
#pragma once

#include "platform/permissions/capability.h"
#include "platform/permissions/label_glob.h"
#include "platform/permissions/permission_manifests.h"
#include "platform/permissions/remote_pattern.h"
#include "platform/permissions/runtime_authority.h"
