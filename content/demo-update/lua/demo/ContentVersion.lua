-- The content version these scripts belong to: the newer set the demo CDN serves.
return 2
