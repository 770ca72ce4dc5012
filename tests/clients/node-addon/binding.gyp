{
  "targets": [
    {
      "target_name": "vtaddon",
      "sources": ["addon.c", "greeting.c"]
    }
  ]
}
