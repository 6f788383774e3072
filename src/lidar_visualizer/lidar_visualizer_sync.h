#pragma once
// What the dock widget and the stand-alone window do alike with their scene.
#include <QString>
#include <QStringList>

class LidarVisualizer;

// Brings `scene` in line with the registry: models whose names left the registry are removed, the others
// placed again from their parameters (in their former order); new entries are created in name order, placed
// and given `fov_shown`. `shown_models` holds the names the scene was given and is updated.
void SyncLidarModels(LidarVisualizer& scene, QStringList& shown_models, bool fov_shown);

// Highlights the sensors of a picked model (an empty name: all sensors): in live mode the live sensors whose
// codes share the name's first 14 characters; with `playback` also the recorded devices during playback.
// Other play modes: nothing.
void HighlightPickedModel(const QString& name, bool playback);
