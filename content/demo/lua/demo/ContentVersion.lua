-- The content version these scripts belong to; the newer set the demo CDN serves says 2.
return 1
