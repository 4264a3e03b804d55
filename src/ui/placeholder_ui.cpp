// calmport_ui needs at least one source until the views land.
