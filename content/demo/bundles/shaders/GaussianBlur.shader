{"name": "Hidden/GaussianBlur", "passes": 2,
 "properties": [{"name": "_MainTex", "type": "texture"}, {"name": "_DownSampleValue", "type": "float", "default": 0}]}
