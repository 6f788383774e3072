#!/bin/sh
# Makes the unprivileged user that test_installed_second_user runs the installed viewer as, when missing, and
# prints its name. Exits 77 with the reason when this machine cannot give the test another user (the test then
# skips, saying so). The user has no home of its own: the test gives it a fresh one at every run.
user=tvk-second
if [ "$(id -u)" -ne 0 ]; then
  echo "running as $(id -un), not root: cannot create or run as another user"
  exit 77
fi
if ! id -u "$user" >/dev/null 2>&1; then
  if ! command -v useradd >/dev/null 2>&1; then
    echo "useradd is missing: cannot create the user $user"
    exit 77
  fi
  # Another run may have made it meanwhile: only its absence afterwards is a failure.
  useradd --no-create-home --user-group --shell /usr/sbin/nologin "$user" >/dev/null 2>&1 || true
  if ! id -u "$user" >/dev/null 2>&1; then
    echo "useradd could not create the user $user"
    exit 77
  fi
fi
if [ "$(id -u "$user")" -eq 0 ]; then
  echo "the user $user has user id 0"
  exit 1
fi
echo "$user"
