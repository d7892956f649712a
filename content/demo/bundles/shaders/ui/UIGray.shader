{"name": "UI/Gray", "renderQueue": 3000,
 "properties": [{"name": "_MainTex", "type": "texture"}, {"name": "_Color", "type": "color"}]}
