#pragma once
#include <QString>

// Where the firmware-service client finds its two services and its credentials. These are deployment
// values, read from "firmware_service.ini" (group "firmware_service") in the user's configuration folder, or
// else next to Config.ini (ServiceSettingsFile), a file the viewer reads and never writes; nothing of them is built in. Without both hosts, the account, its password and
// the app key no request is made. The password is sent only in the sign-in body over verified TLS: it is
// never logged, shown or written anywhere by the viewer.
struct FirmwareServiceSettings {
  QString service_host;     // firmware service: host name, optionally followed by ":port"
  QString sign_in_host;     // sign-in service: host name, optionally followed by ":port"
  QString account;          // the service account (an e-mail address)
  QString password;         // the account's password
  QString app_key;          // mixed into every request signature
  QString ca_certificates;  // optional PEM file of certificates trusted in addition to the system's
  int transfer_timeout_ms = 15000;

  bool HasService() const {
    return !service_host.isEmpty() && !sign_in_host.isEmpty() && !account.isEmpty() && !password.isEmpty() &&
           !app_key.isEmpty();
  }

  // Reads the settings file; a missing file or missing keys leave the fields empty (no service).
  static FirmwareServiceSettings Load(const QString& ini_path);
  // The user's "firmware_service.ini" when there is one, else "<root>/data/config/firmware_service.ini" (empty
  // without a root folder).
  static QString PathUnder(const QString& root_folder);
  // The settings of the installed viewer: the file under the parent of the executable's folder.
  static FirmwareServiceSettings LoadInstalled();
};
