#pragma once
#include <QString>

#include "base/https_policy.h"

// Where the cloud-control client finds its service and its credentials. These are deployment values, read
// from "cloud_control.ini" (group "cloud_control") in the user's configuration folder, or else next to
// Config.ini (ServiceSettingsFile), a file the viewer reads and never writes; nothing of them is built in. Without a host, secret id and signing key no request is made.
// The signing key is used only as the HMAC key: it is never sent, shown or logged.
struct CloudControlSettings {
  QString host;             // the HTTPS endpoint's host name, optionally followed by ":port"
  QString secret_id;        // sent as a header value and part of the signed text
  QString signing_key;      // the HMAC key
  QString ca_certificates;  // optional PEM file of certificates trusted in addition to the system's
  int transfer_timeout_ms = HttpsPolicy::kDefaultTransferTimeoutMs;

  bool HasService() const { return !host.isEmpty() && !secret_id.isEmpty() && !signing_key.isEmpty(); }

  // Reads the settings file; a missing file or missing keys leave the fields empty (no service).
  static CloudControlSettings Load(const QString& ini_path);
  // The user's "cloud_control.ini" when there is one, else "<root>/data/config/cloud_control.ini" (empty
  // without a root folder).
  static QString PathUnder(const QString& root_folder);
};
