#pragma once
// The actors of a VTK actor collection, in collection order.
#include <vtkActor.h>
#include <vtkActorCollection.h>

#include <vector>

inline std::vector<vtkActor*> Actors(vtkActorCollection* c) {
  std::vector<vtkActor*> out;
  vtkCollectionSimpleIterator it;
  c->InitTraversal(it);
  while (vtkActor* a = c->GetNextActor(it)) out.push_back(a);
  return out;
}
